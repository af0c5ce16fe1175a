#pragma once

#include <functional>

namespace kolmir {

class Form1;

// The whole program: the command line, the toolkit, the window and its event
// loop; returns the program's exit status. beforeShow, when given, is called
// with the window once it is made, before it is first shown; an object it
// hands the window must outlive this call.
int runProgram(int argc, char* argv[], const std::function<void(Form1&)>& beforeShow = {});

} // namespace kolmir
