// The program driver: start-up, the run sequence and the exit handler.
#pragma once

#include "aros/exec.h"

namespace veltor {

extern aros::Library* UtilityBase;
extern aros::Library* SocketBase;
extern aros::APTR BattClockBase;

int main(int argc, char** argv);
void clean_exit();

}  // namespace veltor
