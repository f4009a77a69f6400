// Channel lists as the command line writes them: what each item gives, and the one sentence that
// refuses a list, with no channel taken from it.
#include "Channels.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

TEST(ChannelList, ReadsAddressesInputsAndRanges) {
    const struct {
        const char* Text;
        TRange Default;
        std::vector<TChannel> Channels;
    } cases[] = {
        {"144A", Range10V, {{144, InputA, Range10V}}},
        {"144b:4", Range10V, {{144, InputB, Range4V}}},
        {"48A:0.4", Range10V, {{48, InputA, Range400mV}}},
        {"0a:1,248B:10", Range4V, {{0, InputA, Range1V}, {248, InputB, Range10V}}},
        // The default range for every channel without its own.
        {"144A,144B:10,48B",
         Range1V,
         {{144, InputA, Range1V}, {144, InputB, Range10V}, {48, InputB, Range1V}}},
        // The order given is the order visited.
        {"48B,0A,144A",
         Range10V,
         {{48, InputB, Range10V}, {0, InputA, Range10V}, {144, InputA, Range10V}}},
        {" 144A , 48B ", Range10V, {{144, InputA, Range10V}, {48, InputB, Range10V}}},
        {"0144A", Range10V, {{144, InputA, Range10V}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        const TChannelList list = ParseChannelList(c.Text, c.Default);
        EXPECT_EQ(list.Problem, "");
        EXPECT_EQ(list.Channels, c.Channels);
    }
}

TEST(ChannelList, RefusesABadListWithOneSentence) {
    std::string full;
    for (int address = 0; address <= 248; address += 4)
        full += std::to_string(address) + "A," + std::to_string(address) + "B,";
    full.pop_back();
    const struct {
        const char* Name;
        std::string Text;
        std::string Problem;
    } cases[] = {
        {"empty list", "", "the channel list is empty: name at least one channel, as in 144A"},
        {"blank list", "  ", "the channel list is empty: name at least one channel, as in 144A"},
        {"empty item", "144A,,48A", "item 2 of the channel list is empty"},
        {"trailing comma", "144A,", "item 2 of the channel list is empty"},
        {"leading comma", ",144A", "item 1 of the channel list is empty"},
        {"no address", "A",
         "'A' is not a channel: write the module address in decimal, then A or B, then "
         "optionally ':' and a range, as in 144A or 48B:0.4"},
        {"signed address", "-4A",
         "'-4A' is not a channel: write the module address in decimal, then A or B, then "
         "optionally ':' and a range, as in 144A or 48B:0.4"},
        {"address over 255", "256A", "the channel '256A' has the address 256, over 255"},
        {"address far over 255", "48A,99999999999999999999B",
         "the channel '99999999999999999999B' has the address 99999999999999999999, over 255"},
        {"not a multiple of 4", "145A",
         "the channel '145A' has the address 145, which is not a module address (0, 4, 8 ... "
         "248)"},
        {"past the last module", "252B",
         "the channel '252B' has the address 252, which is not a module address (0, 4, 8 ... "
         "248)"},
        {"no input", "144",
         "the channel '144' names no input: write the module address in decimal, then A or B, "
         "then optionally ':' and a range, as in 144A or 48B:0.4"},
        {"no input before a range", "144:4",
         "the channel '144:4' names no input: write the module address in decimal, then A or B, "
         "then optionally ':' and a range, as in 144A or 48B:0.4"},
        {"input C", "144C",
         "the channel '144C' names the input 'C'; a module's inputs are A and B"},
        {"input AB", "144AB",
         "the channel '144AB' names the input 'AB'; a module's inputs are A and B"},
        {"hexadecimal", "0x90A",
         "the channel '0x90A' names the input 'x90A'; a module's inputs are A and B"},
        {"unknown range", "144A:5",
         "the channel '144A:5' has the range '5'; a range is 10, 4, 1 or 0.4"},
        {"range in millivolts", "144A:400mV",
         "the channel '144A:400mV' has the range '400mV'; a range is 10, 4, 1 or 0.4"},
        {"empty range",
         "144A:", "the channel '144A:' has the range ''; a range is 10, 4, 1 or 0.4"},
        {"two ranges", "144A:4:1",
         "the channel '144A:4:1' has the range '4:1'; a range is 10, 4, 1 or 0.4"},
        {"duplicate", "144A,48A,144A",
         "the channel 144A is named twice, as items 1 and 3 of the list"},
        {"duplicate in another case and range", "48B:4,144A,48b:1",
         "the channel 48B is named twice, as items 1 and 3 of the list"},
        {"over the limit", full + ",0A",
         "the channel list names more than 126 channels, every input of a full bus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TChannelList list = ParseChannelList(c.Text, Range10V);
        EXPECT_EQ(list.Problem, c.Problem);
        EXPECT_TRUE(list.Channels.empty());
    }
    // Every input of a full bus is the limit itself, taken.
    EXPECT_EQ(ParseChannelList(full, Range10V).Channels.size(), 126U);
}

TEST(ChannelList, NamesAChannelWithoutItsRange) {
    EXPECT_EQ(ChannelName(TChannel{144, InputA, Range4V}), "144A");
    EXPECT_EQ(ChannelName(TChannel{0, InputB, Range400mV}), "0B");
    EXPECT_EQ(ChannelName(TChannel{248, InputB, Range10V}), "248B");
}

} // namespace
