// pellwick-publish: the operator's tool that publishes a release folder for the updater.
#include <iostream>

#include "Publish.h"

int main(int argc, char* argv[]) {
    return PublishMain(argc, argv, std::cout, std::cerr);
}
