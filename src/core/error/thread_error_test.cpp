/*
 * Checks the message list of the error record: order, formatted texts, trimming, cutting and
 * separation between threads. Cases that touch the record run in threads of their own, so each
 * starts with an empty list and sequence 0. Expected texts are written out in full or compared by
 * prefix where the end is cut.
 */
#include "core/error/thread_error.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace Zelvarn::File {
namespace {

// Each case gets a fresh record: the record belongs to the thread.
void InNewThread(const std::function<void()>& body) {
    // The join keeps the body's captured references valid until it has finished.
    std::thread(body).join();
}

// Reads the calling thread's list, newest first, so it has to be called inside the thread under
// test.
std::vector<uint32_t> Sequences() {
    std::vector<uint32_t> numbers;
    for (ErrorMessage* node = GetThreadError()->messages; node; node = node->next)
        numbers.push_back(node->sequence);
    return numbers;
}

TEST(AddError, FirstMessagesAndTheirFormattedTexts) {
    InNewThread([] {
        ThreadError* record = GetThreadError();
        EXPECT_EQ(record->messages, nullptr);
        EXPECT_EQ(record->errorCode, 0u);

        AddError(5, "Win32 Open (2) - 'x'", 1);
        ErrorMessage* head = record->messages;
        // A failed ASSERT leaves only the lambda, which is enough to keep the null head from being
        // read below.
        ASSERT_NE(head, nullptr);
        EXPECT_EQ(head->sequence, 0u);
        EXPECT_STREQ(head->formatted, "[0] err=5 text=Win32 Open (2) - 'x'\n");
        EXPECT_EQ(head->next, nullptr);

        AddError(2201, "second", 4);
        // The pointer taken before the second call now shows the second message, and the first one
        // has moved to head->next.
        EXPECT_EQ(record->messages, head);  // the head keeps its address
        EXPECT_EQ(head->sequence, 1u);
        EXPECT_EQ(head->code, 2201u);
        EXPECT_EQ(head->category, 4u);
        EXPECT_STREQ(head->text, "second");
        EXPECT_STREQ(head->formatted,
                     "[1] err=2201 text=second\n[0] err=5 text=Win32 Open (2) - 'x'\n");
        ASSERT_NE(head->next, nullptr);
        EXPECT_EQ(head->next->sequence, 0u);
        EXPECT_EQ(head->next->code, 5u);
        EXPECT_EQ(head->next->category, 1u);
        EXPECT_STREQ(head->next->formatted, "[0] err=5 text=Win32 Open (2) - 'x'\n");
    });
}

TEST(AddError, KeepsTheNewestSixteen) {
    InNewThread([] {
        struct Case {
            int added;
            std::vector<uint32_t> sequences;
        } cases[] = {
            {16, {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
            {17, {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
            {20, {19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4}},
        };
        // Counts on across the cases, which share one record: the second case adds one message to
        // the first sixteen, and the third adds three more. The code passed equals the sequence
        // number.
        int added = 0;
        for (const Case& c : cases) {
            for (; added < c.added; ++added) AddError(added, "m", 20);
            EXPECT_EQ(Sequences(), c.sequences) << c.added;
        }
        EXPECT_EQ(std::strncmp(GetThreadError()->messages->formatted, "[19] err=19 text=m\n", 19),
                  0);
    });
}

TEST(AddError, LongTextIsKeptWholeAndTheFormattedTextCut) {
    InNewThread([] {
        const std::string text(5000, 'x');
        AddError(104, text.c_str(), 4);
        ErrorMessage* head = GetThreadError()->messages;
        EXPECT_EQ(std::strlen(head->text), 5000u);
        EXPECT_EQ(head->text, text);
        // The text needs far more than the limit, so the buffer is 4096 bytes, which leaves 4095
        // characters and the NUL.
        EXPECT_EQ(std::strlen(head->formatted), kFormattedTextLimit - 1);
        EXPECT_EQ(std::string(head->formatted, 18), "[0] err=104 text=x");

        // The cut text is carried on, and the next one is cut again.
        AddError(7, "short", 1);
        head = GetThreadError()->messages;
        EXPECT_EQ(std::strlen(head->formatted), kFormattedTextLimit - 1);
        // The new line takes 21 characters, and the other 15 are the start of the carried text, so
        // the prefix spans the seam between both.
        EXPECT_EQ(std::string(head->formatted, 36), "[1] err=7 text=short\n[0] err=104 tex");
    });
}

TEST(AddError, NullTextIsStoredEmpty) {
    InNewThread([] {
        AddError(9, nullptr, 2);
        ErrorMessage* head = GetThreadError()->messages;
        ASSERT_NE(head->text, nullptr);
        EXPECT_STREQ(head->text, "");
        // The previous text is empty for a first message, so the string ends right after the
        // newline.
        EXPECT_STREQ(head->formatted, "[0] err=9 text=\n");
    });
}

TEST(AddError, LeavesTheRecordCodesAlone) {
    InNewThread([] {
        ThreadError* record = GetThreadError();
        // Both values differ from the code passed to AddError, so overwriting either one would
        // show.
        record->errorCode = 6;
        record->osError = 112;
        AddError(11, "disk full", 1);
        EXPECT_EQ(record->errorCode, 6u);
        EXPECT_EQ(record->osError, 112u);
    });
}

TEST(GetThreadError, EachThreadHasItsOwnRecord) {
    std::vector<std::thread> threads;
    // Sized before the threads start, so the vector never moves, and each thread counts only in
    // its own element. The counts are read after the joins.
    std::vector<int> wrong(16, 0);
    for (int t = 0; t < 16; ++t) {
        threads.emplace_back([t, &wrong] {
            ThreadError* record = GetThreadError();
            for (int i = 0; i < 200; ++i) {
                AddError(t, std::to_string(i).c_str(), 21);
                if (GetThreadError() != record) ++wrong[t];
            }
            for (ErrorMessage* node = record->messages; node; node = node->next) {
                if (node->code != static_cast<uint32_t>(t)) ++wrong[t];
            }
            // 200 messages numbered from 0 end at 199, with 16 kept. A record shared between
            // threads would show other codes or a higher sequence.
            if (Sequences().size() != kMaxErrorMessages || Sequences().front() != 199) ++wrong[t];
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < 16; ++t) EXPECT_EQ(wrong[t], 0) << t;
}

}  // namespace
}  // namespace Zelvarn::File
