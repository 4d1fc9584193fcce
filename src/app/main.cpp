// The process entry: everything else is in the program proper.
#include "app/main_loop.h"

int main(int argc, char** argv) {
    return chat3::runProgram(argc, argv);
}
