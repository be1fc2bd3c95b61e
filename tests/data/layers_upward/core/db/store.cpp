// A store reaching up to the commands built on it.
#include "dbcmd/backup.h"
