#include "shell/app.hpp"

int main(int argc, char** argv) { return quillnest::shell::run(argc, argv); }
