#pragma once

struct TProgramPlaces;

// doorlock --check-encoder: loads the encoder library Option.ini names (in process or through the
// encoder host), reads the card once and prints what it found, for an administrator setting up
// the encoder's USB access. Never starts the server; refuses while a running program holds the
// instance lock of the data place (it may be using the encoder), and holds it while it checks.
// `places` are resolved. Returns 0 when the encoder answered, 1 otherwise.
int RunCheckEncoder(const TProgramPlaces& places);
