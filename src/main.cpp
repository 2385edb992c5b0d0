/*
 * Passes the arguments to app::run, whose result becomes the exit status.
 */
#include "app/run.hpp"

int main(int argc, char** argv) { return quillnest::app::run(argc, argv); }
