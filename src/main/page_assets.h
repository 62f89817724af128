// The embedded page (src-web/dist), generated when the program is built.
#pragma once

#include "framework/assets.h"

namespace bv {

const fw::AssetTable& page_assets();

}  // namespace bv
