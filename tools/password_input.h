// Getting a password for trn46ce without it ever standing on the command line.
#pragma once

#include <cstdio>
#include <string>

// The first line of the stream, its line end not part of it. False on a
// read error.
bool ReadPasswordLine(std::FILE* stream, std::string& password);

// Asks for the password on the terminal, with echo off. False when there is
// no terminal or it cannot be read.
bool PromptPassword(const std::string& prompt, std::string& password);

// Whether standard input is a terminal.
bool StdinIsTerminal();

// Overwrites the password's bytes before it goes.
void WipePassword(std::string& password);
