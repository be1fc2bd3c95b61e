// A store file reaching up to the command layer of its own folder.
#include "db/backup.h"
