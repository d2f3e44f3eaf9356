/*
 * Supplies the model's live services: the entry loader, the secret reader, the device
 * authenticator, the system clock and the background thread that replies on the main loop.
 */
#include <chrono>

#include "autofill_model.hpp"
#include "secret_reader.hpp"

namespace zentoka::autofill_ext {

ModelServices ModelServices::system() {
    return {
        [] { return autofill_ext::loadEntries(); },
        [](std::string_view account) { return autofill_ext::readSecret(account); },
        security_ext::DeviceAuthenticator(),
        [] { return std::chrono::time_point_cast<Date::duration>(std::chrono::system_clock::now()); },
        backgroundOnMainLoop(),
    };
}

}  // namespace zentoka::autofill_ext
