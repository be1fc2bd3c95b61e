# The core's layers, lowest first. Each folder of core/ is one library and
# may include only its own headers and those of the layers it names here;
# check_layers.cmake holds every `#include "folder/…"` to this table and
# fails the build on an upward one.
#
# db/ holds the stores (connection, schema, typed reads and writes) at the
# bottom; dbcmd/ the commands of the book's records, above the kernel and
# the services.
set(QN_LAYERS common db kernel services dbcmd model assist style pipeline book update host)
set(QN_LAYER_common)
set(QN_LAYER_db common)
set(QN_LAYER_kernel common db)
set(QN_LAYER_services common db kernel)
set(QN_LAYER_dbcmd common db kernel services)
set(QN_LAYER_model common db kernel services)
set(QN_LAYER_assist common db kernel services model)
set(QN_LAYER_style common db kernel services model assist)
set(QN_LAYER_pipeline common db kernel services dbcmd model assist style)
set(QN_LAYER_book common db kernel services dbcmd model)
set(QN_LAYER_update common kernel services model)
set(QN_LAYER_host common db kernel services dbcmd model assist style pipeline book update)
