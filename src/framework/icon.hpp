#pragma once

namespace sorvane::framework {

// Sets the default window icon: the page icon's design drawn at 32 by 32 pixels.
void set_default_icon();

}  // namespace sorvane::framework
