// HulmView: the archive viewer.
#include "viewer/program/viewer_program.h"

int main(int argc, char** argv) { return mavArc::RunViewerProgram(argc, argv); }
