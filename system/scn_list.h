// Library, play-list and lyrics requests of the scenario layer.
#pragma once

// Requests a library build with an option 0..4; 1 when queued.
int SCN_DB_create(int option);
