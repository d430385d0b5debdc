// What the sound library hands the libraries beneath it when it opens: its sample count for GetAttribute and its
// audio event list for the event dispatcher.
#pragma once

void InstallSoundLinks();
