// The registration of every module's built-ins, in the order of the start-up
// log's group labels. Called once per pass from the game file's pre-pass.
#pragma once

void Builtins_RegisterAll();
