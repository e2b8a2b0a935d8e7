#pragma once
// The application handle, declared for the headers that only pass it on.

namespace quorvel::app {
class App;
}  // namespace quorvel::app
