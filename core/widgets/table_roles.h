#pragma once
// The item roles a table view asks of its records through iRecordBase::data. The first ones are
// the Qt toolkit's (and VRecord dispatches them to its cell operations); the last are ours.
#include "archive/table_variant.h"

namespace mav {

//! The cell's value: its text, number or date-time (also what sorting and filtering compare).
inline constexpr int TableRoleDisplay = RoleDisplay;
//! Font (a text in QFont::toString form).
inline constexpr int TableRoleFont = RoleFont;
//! Alignment (an integer of Qt::Alignment flags).
inline constexpr int TableRoleTextAlignment = RoleTextAlignment;
//! Background colour (a colour value, 0xAARRGGBB).
inline constexpr int TableRoleBackground = RoleBackground;
//! Text colour (a colour value).
inline constexpr int TableRoleForeground = RoleForeground;
//! Check state (0 unchecked, 1 partly, 2 checked); a cell that answers one gets a check box.
inline constexpr int TableRoleCheckState = RoleCheckState;
//! Tool tip (a text).
inline constexpr int TableRoleToolTip = 3;
//! A value to sort and filter by in place of the display value, when it is not null.
inline constexpr int TableRoleSortValue = 0x0100 + 1;

}  // namespace mav
