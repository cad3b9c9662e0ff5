// Assets by name and by kind and index across every module's asset table:
// objects, sprites, timelines, scripts and built-in functions, rooms (a name
// borne by two kinds resolves to the earlier of these).
#pragma once

// Hands the lookups to the script engine (start-up).
void Assets_BindLookups();
