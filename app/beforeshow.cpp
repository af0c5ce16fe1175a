#include "app/beforeshow.h"

namespace kolmir {

// The program adds nothing: its window is as it was made.
void beforeShow(Form1& /*window*/) {}

} // namespace kolmir
