/*                                      A pretty-printed title with runs of blanks
                                PRETTY PRINTING
                                       
         The title stands on one line, as any browser shows it.         */
