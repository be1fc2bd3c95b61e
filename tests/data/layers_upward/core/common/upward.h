// The lowest layer reaching up to the host.
#pragma once
#include "common/json.h"
#include "host/server.h"
