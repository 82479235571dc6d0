#include "main_window.h"

int main(int argc, char* argv[]) {
    return run(argc, argv);
}
