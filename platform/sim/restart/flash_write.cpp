// "\Windows\tvrWrite2Flash.exe": saves the configuration to flash.
#include "restart_request.h"

int main() { return tvr::sim::recordRestartRequest("flash"); }
