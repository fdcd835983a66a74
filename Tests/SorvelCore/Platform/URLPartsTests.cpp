/*
 * Checks that URLParts::parse splits an absolute URL into its parts as text, and gives no result
 * for text that is not one.
 */
#include "SorvelCore/Platform/URLParts.hpp"

#include <gtest/gtest.h>

using namespace sorvel;

TEST(URLParts, ReadsEveryPartAndLeavesMissingOnesAbsent) {
    const auto full = URLParts::parse("https://me@127.0.0.1:8443/v1/messages?x=1#top");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->scheme, "https");
    EXPECT_EQ(full->user, "me");
    EXPECT_EQ(full->host, "127.0.0.1");
    EXPECT_EQ(full->port, "8443");
    EXPECT_EQ(full->path, "/v1/messages");
    EXPECT_EQ(full->query, "x=1");
    EXPECT_EQ(full->fragment, "top");

    const auto plain = URLParts::parse("https://api.example.com/v1/messages");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->host, "api.example.com");
    // Parts that the text lacks are absent, not empty strings.
    EXPECT_FALSE(plain->user);
    EXPECT_FALSE(plain->port);
    EXPECT_FALSE(plain->query);
    EXPECT_FALSE(plain->fragment);
}

TEST(URLParts, TextThatIsNoAbsoluteURLIsRefused) {
    // The last entry has a scheme but no host, which is not enough.
    for (const char* text : {"", "not a url", "/v1/messages", "https://"})
        EXPECT_FALSE(URLParts::parse(text)) << text;
}
