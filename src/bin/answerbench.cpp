// The console program answerbench (see evaluation/answerbench.h).
#include "evaluation/answerbench.h"

int main(int argc, char** argv) {
    return app_lib::evaluation::run_program(argc, argv, app_lib::evaluation::answerbench_main);
}
