// The client folder's start-up list: the registrations its modules would
// otherwise make in static initialisers, in a fixed order, after the
// network layer's and the engine's lists.
#pragma once

void QvStartup();
