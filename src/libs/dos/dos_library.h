// The dos library's shutdown, for the player's fixed shutdown order.
#pragma once

// Closes every open file, deletes every temporary file the library recorded and releases every directory handle.
void FreeDosObjects();
