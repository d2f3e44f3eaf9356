/*
 * Hands the process to zentoka::run and exits with its result.
 */
#include "core.hpp"

int main() { return zentoka::run(); }
