#pragma once

namespace kolmir {

class Form1;

// What a build of the program adds to its window once it is made, before it
// is first shown, chosen when the program is linked: nothing in the program
// itself (beforeshow.cpp); a paint log in its build for measuring it
// (measured.cpp, kolmir-measured).
void beforeShow(Form1& window);

} // namespace kolmir
