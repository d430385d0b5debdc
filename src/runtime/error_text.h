// The file name of a file error as the text argument of the next message.
#pragma once

void SetFileErrorText(const char* path);
