// The answers the program chose, for the services to ask.
#pragma once

#include "machine/answers.h"

namespace machine {

answers& chosen_answers();

}  // namespace machine
