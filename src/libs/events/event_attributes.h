// What the event library tells GetAttribute: its intervals and timeouts, and the handlers of the sound events.
#pragma once

// Installs the INTERVAL, TIMEOUT and EVENTHANDLER sources (the event library's open routine calls it).
void InstallEventAttributeSources();
