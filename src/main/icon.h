// The default window icon, drawn in code: 256 x 256 RGBA pixels.
#pragma once

#include "framework/context.h"

namespace bv {

fw::Icon app_icon();

}  // namespace bv
