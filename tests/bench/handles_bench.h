// Open and close against the number of live handles; prints its table, true when the target
// is met.
#pragma once

bool PrintHandleScaling(int rounds);
