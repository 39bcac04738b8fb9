/*
 * Hands the arguments to the host and returns its exit status.
 */
#include "host/host.h"

int main(int argc, char** argv) { return ostrakon::host::run(argc, argv); }
