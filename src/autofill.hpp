#pragma once
// The list of time-based accounts published for the AutoFill extension.

namespace zentoka {
class Core;
}

namespace zentoka::autofill {
void publish(Core& core);
}
