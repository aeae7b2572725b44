// CInfoView: the notice page of the launcher window, a plain web view child
// (no behaviour of its own). UI thread only.
#pragma once

#include "platform/ui/HtmlView.h"

class CInfoView : public CHtmlView {};
