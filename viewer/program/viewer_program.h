#pragma once
// The start of HulmView: one settings object, the single copy answered by "SHOW", the frame.
#include <cstdint>

namespace mavArc {

class TfrmMain;

//! The lock of the running copies and the message that brings one to the front (wParam 2).
inline constexpr char kViewerMutexName[] = "{44ABF956-CCBC-4764-BFF0-A1DCAD78B353}";
inline constexpr char kViewerMessageName[] = "{94C1E80C-99E8-44AE-B5ED-D8BBF63872D5}";
inline constexpr uint32_t kViewerShowParam = 2;

//! Handles the viewer's message for a frame: wParam 2 restores it and brings it to the front.
int64_t HandleViewerMessage(TfrmMain& Main, uint32_t WParam);

//! Runs the program; the exit code.
int RunViewerProgram(int argc, char** argv);

}  // namespace mavArc
