#pragma once
// Whether a program in the handler folder is one that only the administrator
// can have put there. Handlers run as root after every change; a program that
// another local user owns, may change, or may swap for another would run
// that user's code as root. So an entry is run only when nobody but root (or
// the user running the command) can change what it runs:
//   - the file it resolves to (links followed) belongs to root or the
//     running user and is not writable by its group or by others;
//   - so does the folder holding it and, for a link, the folder holding each
//     link on the way (the handler folder first): whoever may write a folder
//     may put another file under the same name;
//   - every folder on the way to those belongs to root or the running user
//     and is not writable by its group or others, unless it has the sticky
//     bit (as /tmp has): whoever may write there may rename the whole branch
//     away and put one of their own in its place; and every link on that
//     way belongs to root or the running user (in a sticky folder, others
//     may replace only what is theirs).
// Group write counts even for group root: the bits are what is checked, and
// an access list that grants writing shows in them.
//
// An entry that is not there, or a link that leads nowhere, is no concern of
// this check: nothing runs, and its run fails as any missing program does.

#include <sys/types.h>

#include <string>

namespace kelmar {
namespace key {

// Why the handler folder entry `entry` must not be run by a process whose
// effective user is `runningUser`: the path concerned and what is wrong with
// it ("/opt/p/h belongs to user nobody", "the folder /opt/p can be written by
// its group"). Empty when it may be run.
std::string untrustedHandlerReason(const std::string& entry, uid_t runningUser);

}  // namespace key
}  // namespace kelmar
