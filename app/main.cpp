#include "app/program.h"

int main(int argc, char* argv[])
{
    return kolmir::runProgram(argc, argv);
}
