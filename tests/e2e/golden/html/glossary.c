/*                                                                      A glossary
Terms

  kiv                    The line-mode browser; its definition is long enough
                         to wrap onto a second line in the glossary's left
                         indent.
                         
  a term long enough to reach the column of the definitions
                         The definition begins on the next line.
                         
  short                  Two definitions
                         for one term.
                         
   After the list. */
