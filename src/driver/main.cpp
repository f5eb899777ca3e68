// The korvo executable's entry point.
#include "driver.h"
#include "platform.h"

int main(int argc, char** argv) { consoleExit(korvoMain(argc, argv)); }
