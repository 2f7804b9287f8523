// claude-kiv: one console program, one job per invocation.
#include "main/subcommand.h"
#include "platform/platform.h"

int main(int argc, char** argv) { return cli::run(platform::init_process(argc, argv)); }
