# Sourced by the scripts from the repository's root: puts the node that
# setup.sh fetched (where the system's is too old) first on PATH.
if [ -x third_party/node/bin/node ]; then
  export PATH="$PWD/third_party/node/bin:$PATH"
fi
