#include "status_automation/run.hpp"

int main() { return sa::start(); }
