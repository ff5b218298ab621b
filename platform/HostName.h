#pragma once

#include <string>

// This machine's host name as the system reports it; "localhost" when it reports none.
std::string HostName();
