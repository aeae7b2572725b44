// The controls the launcher window attaches and then keeps hidden: the
// skinned list 1041, the eleven hover buttons 1046-1053 and 1060-1062, and
// the check box 1055. This is the one place that names their classes.
#pragma once

#include "controls/CAdvHoverButton.h"
#include "controls/CButtonST.h"
#include "controls/CSkinListCtrl.h"

using CLauncherListCtrl = CSkinListCtrl;      // control 1041
using CLauncherHoverButton = CAdvHoverButton; // controls 1046-1053, 1060-1062
using CLauncherCheckButton = CButtonST;       // control 1055
