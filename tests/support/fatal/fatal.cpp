/*
 * Runs fn and, on a tsk_exception with the assertion code, cuts the file name out of the newest
 * message box; exceptions of other types pass through to the caller.
 */
#include "support/fatal/fatal.h"

#include "TSK/tsk.h"
#include "gwe/window.h"

namespace tessel::test {

std::string fatal_assertion_file(const std::function<void()> &fn) {
    // Without this, a box left from earlier could be taken for this call's report.
    gwe::clear_message_boxes();
    try {
        fn();
    } catch (const tsk_exception &e) {
        if (e.code != TSK_EXC_ASSERT) {
            return {};
        }
        const auto boxes = gwe::message_boxes();
        // "Assert failed at <file> : <line> with error <n>"
        const std::u16string prefix = u"Assert failed at ";
        if (boxes.empty() || boxes.back().text.rfind(prefix, 0) != 0) {
            return {};
        }
        const std::u16string &text = boxes.back().text;
        const std::size_t end = text.find(u" : ", prefix.size());
        return std::string(text.begin() + static_cast<std::ptrdiff_t>(prefix.size()),
                           text.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return {};
}

} // namespace tessel::test
