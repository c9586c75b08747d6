// The console program stylebench (see evaluation/stylebench.h).
#include "evaluation/stylebench.h"

int main(int argc, char** argv) {
    return app_lib::evaluation::run_program(argc, argv, app_lib::evaluation::stylebench_main);
}
