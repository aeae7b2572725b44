// The controls the launcher window attaches and then keeps hidden: the
// skinned list 1041, the eleven hover buttons 1046-1053 and 1060-1062, and
// the check box 1055. This is the one place that names their classes; until
// the skinned versions exist they are plain framework controls.
#pragma once

#include "platform/ui/Controls.h"

using CLauncherListCtrl = CWnd;       // control 1041
using CLauncherHoverButton = CButton; // controls 1046-1053, 1060-1062
using CLauncherCheckButton = CButton; // control 1055
