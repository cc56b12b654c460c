// attach lives apart from the rest of Handlers: it is the one place that
// needs the Repository class, and only its inline directory accessor.
#include "handlers/handlers.h"
#include "repository/repository.h"

namespace kelmar {
namespace key {

void Handlers::attach(const Repository& repository) {
    attachDirectory(repository.directory());
}

}  // namespace key
}  // namespace kelmar
