#!/bin/sh
# Stand-in for the platform's programs in the demo release. The demo publishes it under the
# launcher's name and the four sibling programs' names; each copy only says that it was started.
name=$(basename "$0")
if [ "$name" = Tolvane.exe ]; then
    echo "$name: platform launcher started with: $*"
else
    echo "$name: started${*:+ with: $*}"
fi
