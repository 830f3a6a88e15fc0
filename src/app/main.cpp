// Program entry: everything happens in run().
#include "app/app.h"

int main(int argc, char** argv) { return parlavine::run(argc, argv); }
