// zentoka-autofill: one one-time-code AutoFill request, answered on standard output.

#include "ZentokaAutoFill/autofill_model.hpp"
#include "host.hpp"

int main(int argc, char** argv) {
    return zentoka::autofill_host::run(argc, argv, zentoka::autofill_ext::ModelServices::system);
}
