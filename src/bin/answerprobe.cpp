// The console program answerprobe (see evaluation/answerprobe.h).
#include "evaluation/answerprobe.h"

int main(int argc, char** argv) {
    return app_lib::evaluation::run_program(argc, argv, app_lib::evaluation::answerprobe_main);
}
