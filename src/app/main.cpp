// Program entry: everything happens in run().
#include "core/app.h"

int main(int argc, char** argv) { return parlavine::run(argc, argv); }
