#pragma once
// The stand-in for the system's side of a one-time-code AutoFill request: reads the request
// from the command line, runs the credential provider and its panel, and prints the one answer
// as a JSON line.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ZentokaAutoFill/credential_provider.hpp"

namespace zentoka::autofill_host {

struct Arguments {
    std::vector<std::string> services;
    std::optional<std::string> record;
    std::optional<autofill_ext::CredentialRequestType> type;  // set: a credential request; else the list
    bool withoutUserInteraction = false;
};

// none, with a message, when the arguments do not form a request.
[[nodiscard]] std::optional<Arguments> parseArguments(const std::vector<std::string>& args,
                                                      std::string& error);

// The answer line: {"result":"oneTimeCode","code":"…"} or
// {"result":"cancelled","errorDomain":"ASExtensionErrorDomain","errorCode":1,"error":"userCanceled"}.
[[nodiscard]] std::string completionLine(const std::string& code);
[[nodiscard]] std::string cancellationLine(autofill_ext::ExtensionErrorCode error);

// Runs one request; the exit status: 0 for a code, 1 for a cancellation or decline, 2 for
// arguments that are not a request.
int run(int argc, char** argv, std::function<autofill_ext::ModelServices()> services);

}  // namespace zentoka::autofill_host
